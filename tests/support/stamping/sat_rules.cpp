/*
 * Checks a parsed CFDI against a table of rules on amounts, taxes, receiver and payment
 * complements, and reports what is broken with a code and a Spanish explanation. check() gathers
 * the parts of the document once into a Document, then walks table() in order and calls a rule's
 * function for each of its codes that applies to the document's version or to a payment complement
 * it carries. A rule function returns an empty string when the rule holds, else the text of the
 * breach. Amounts are computed on Dec, an exact decimal over a 128-bit integer that throws on
 * overflow, and check() turns that throw into a breach of the rule.
 */
#include "support/stamping/sat_rules.h"

#include <libxml/tree.h>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "support/stamping/xml_nodes.h"

namespace testsupport::rules {

using xml::attribute;
using xml::child;
using xml::children;

// ---- Exact decimals: a value is v * 10^-scale, read from its text, never through a double.

namespace {

using Int = __int128;

// Amounts too large for 127 bits are no CFDI's; they are refused rather than wrapped.
void checked(bool overflow) {
    // The text reaches the test's reader: check() catches this exception and puts what() into the
    // failure message.
    if (overflow) throw std::overflow_error("importe fuera del intervalo que se puede comprobar");
}
Int times(Int a, Int b) {
    Int r;
    // The builtin returns true when the exact product does not fit in r, so a wrapped value is
    // never returned.
    checked(__builtin_mul_overflow(a, b, &r));
    return r;
}
Int plus(Int a, Int b) {
    Int r;
    checked(__builtin_add_overflow(a, b, &r));
    return r;
}

// 1 for n of zero or less. 10^38 still fits in the 127 bits and 10^39 throws, which bounds how far
// at() and divideTo() can widen a value.
Int pow10(int n) {
    Int r = 1;
    while (n-- > 0) r = times(r, 10);
    return r;
}

// "12.50" is held as v = 1250 and scale = 2. Equal values may differ in scale: comparisons ignore
// it, but the rules on decimals and the limits of an amount read it.
struct Dec {
    Int v = 0;
    int scale = 0;  // the decimals as written
};

// Reads an optional sign, digits and at most one point: "-0.160000" gives v = -160000 and scale =
// 6. Empty text, spaces, exponents, a second point or more than 30 decimals give nullopt, while
// ".5" and "5." are accepted. A number with too many digits for 127 bits does not give nullopt but
// throws from times() or plus().
std::optional<Dec> parse(std::string_view s) {
    Dec d;
    bool negative = false, digits = false, point = false;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9' && d.scale < 30) {
            d.v = plus(times(d.v, 10), c - '0');
            digits = true;
            if (point) ++d.scale;
        } else {
            return std::nullopt;
        }
    }
    // Refuses text such as "", "-" or ".", which the loop lets through without having read a
    // digit.
    if (!digits) return std::nullopt;
    if (negative) d.v = -d.v;
    return d;
}

// Only widens: a scale at or below the present one returns the value as it is, so no digit is ever
// lost here. Narrowing is the work of floorTo(), ceilTo() and roundTo().
Dec at(Dec a, int scale) { return scale <= a.scale ? a : Dec{times(a.v, pow10(scale - a.scale)), scale}; }
Dec operator+(Dec a, Dec b) {
    // Both sides go to the larger scale before adding: 1.5 + 0.25 becomes 150 + 25 = 175 at scale
    // 2, which is 1.75.
    const int s = std::max(a.scale, b.scale);
    return {plus(at(a, s).v, at(b, s).v), s};
}
Dec operator-(Dec a, Dec b) { return a + Dec{-b.v, b.scale}; }
// Scales add up, so the product is exact: 1.25 * 0.160000 is 125 * 160000 = 20000000 at scale 8,
// which is 0.2. Long factors therefore use up the 127 bits quickly.
Dec operator*(Dec a, Dec b) { return {times(a.v, b.v), a.scale + b.scale}; }
int compare(Dec a, Dec b) {
    // On a common scale 1 equals 1.000000, which the tests against Dec{1, 0} and against zero rely
    // on.
    const int s = std::max(a.scale, b.scale);
    const Int x = at(a, s).v, y = at(b, s).v;
    return x < y ? -1 : x > y ? 1 : 0;
}
bool operator==(Dec a, Dec b) { return compare(a, b) == 0; }
bool operator<(Dec a, Dec b) { return compare(a, b) < 0; }
bool operator>(Dec a, Dec b) { return compare(a, b) > 0; }

// To `d` decimals: toward minus infinity, toward plus infinity, half away from zero.
Dec floorTo(Dec a, int d) {
    if (a.scale <= d) return at(a, d);
    const Int p = pow10(a.scale - d);
    Int q = a.v / p;
    // Integer division truncates toward zero, so a negative value with a remainder must go one
    // lower: -1.25 to one decimal gives -125 / 10 = -12, then -13, which is -1.3.
    if (a.v % p != 0 && a.v < 0) --q;
    return {q, d};
}
Dec ceilTo(Dec a, int d) {
    const Dec f = floorTo(a, d);
    // The floor is kept when it lost nothing, otherwise one unit of the last decimal is added:
    // 1.21 to one decimal has the floor 1.2 and becomes 1.3, while 1.20 stays 1.2.
    return at(f, a.scale) == a ? f : Dec{f.v + 1, d};
}
Dec roundTo(Dec a, int d) {
    if (a.scale <= d) return at(a, d);
    // Half a unit of decimal d, pointing away from zero, after which cutting toward zero finishes
    // the rounding: 2.345 to two decimals becomes 2.350 and then 2.35, and -2.345 becomes -2.350
    // and then -2.35.
    const Dec half{a.v < 0 ? -5 : 5, d + 1};
    return a.v < 0 ? ceilTo(a + half, d) : floorTo(a + half, d);
}
// a / b to `d` decimals, half away from zero; b is not zero.
Dec divideTo(Dec a, Dec b, int d) {
    // Both scales are cleared into integers so that num / den is twice the quotient in units of
    // the last decimal. The doubling keeps the half that decides the rounding: 10 / 4 to zero
    // decimals gives 20 / 4 = 5, then (5 + 1) / 2 = 3, so 2.5 rounds to 3.
    Int num = times(times(a.v, pow10(b.scale + d)), 2), den = times(b.v, pow10(a.scale));
    if (den < 0) num = -num, den = -den;
    Int q = num / den;  // twice the quotient, truncated
    q = q >= 0 ? (q + 1) / 2 : (q - 1) / 2;
    return {q, d};
}

// Writes the value with exactly its scale of decimals, so a message shows an amount as the
// document wrote it, trailing zeros included.
std::string text(Dec a) {
    const bool negative = a.v < 0;
    Int v = negative ? -a.v : a.v;
    std::string digits;
    // A do loop, so that zero still yields one digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v > 0);
    if (a.scale > 0) {
        // Pads until at least one digit stands before the point: v = 5 at scale 2 goes from "5" to
        // "005" and then to "0.05".
        if (digits.size() <= static_cast<std::size_t>(a.scale)) digits.insert(0, a.scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - a.scale, ".");
    }
    return (negative ? "-" : "") + digits;
}

const Dec zero{0, 0};

// The value of an attribute; absent (or unreadable, which the schema refuses first) as nullopt.
std::optional<Dec> number(xmlNode* node, const char* name) {
    const auto value = attribute(node, name);
    return value ? parse(*value) : std::nullopt;
}
// For sums and comparisons where a missing attribute means nothing was charged. Rules that must
// tell a missing attribute from a written zero call number() instead.
Dec numberOr0(xmlNode* node, const char* name) { return number(node, name).value_or(zero); }
// A missing attribute and an empty one both read as "" here; rules that depend on presence ask
// attribute() directly.
std::string value(xmlNode* node, const char* name) { return attribute(node, name).value_or(""); }

// ---- The authority's catalogues, as far as the rules need them.

int currencyDecimals(const std::string& moneda) {
    static const std::map<std::string, int> decimals = {
        {"MXN", 2}, {"USD", 2}, {"EUR", 2}, {"CAD", 2}, {"GBP", 2}, {"CHF", 2}, {"CNY", 2},
        {"XXX", 0}, {"JPY", 0}, {"KRW", 0}, {"CLP", 0}, {"PYG", 0}, {"BHD", 3}, {"KWD", 3},
    };
    const auto found = decimals.find(moneda);
    // A currency outside the table, or a missing Moneda, is held to two decimals rather than
    // refused.
    return found == decimals.end() ? 2 : found->second;
}

// "99" is part of the catalogue, so a payment, which may not use it, needs the separate test in
// pagoFormaDePago().
bool formaPagoKnown(const std::string& forma) {
    static const std::set<std::string> catalogue = {"01", "02", "03", "04", "05", "06", "08", "12", "13", "14", "15",
                                                    "17", "23", "24", "25", "26", "27", "28", "29", "30", "31", "99"};
    return catalogue.count(forma) > 0;
}

// c_TasaOCuota: the values a tax line may carry, by tax, factor and kind (transfer or
// withholding): a list of fixed rates, or a range.
struct Rates {
    // An entry fills either fixed or the pair min and max. rateAllowed() takes an empty min as the
    // sign that there is no range.
    std::vector<std::string_view> fixed;
    std::string_view min{}, max{};
};

// The kind matters for 002, where a transfer has three fixed rates and a withholding a range, and
// for 001, which exists only as a withholding. The 003 entries serve both kinds. Null means that
// the combination does not exist, such as 002 with Cuota, and tasaOCuota() reports it. The result
// points to static data and stays valid.
const Rates* ratesFor(const std::string& impuesto, const std::string& factor, bool traslado) {
    static const Rates ivaTraslado{{"0.000000", "0.080000", "0.160000"}};
    static const Rates ivaRetencion{{}, "0.000000", "0.160000"};
    static const Rates iepsTasa{{"0.265000", "0.300000", "0.530000", "0.500000", "1.600000", "0.304000", "0.250000",
                                 "0.090000", "0.080000", "0.070000", "0.060000", "0.030000", "0.000000"}};
    static const Rates iepsCuota{{}, "0.000000", "59.144900"};
    static const Rates isrRetencion{{}, "0.000000", "0.350000"};
    if (impuesto == "002" && factor == "Tasa") return traslado ? &ivaTraslado : &ivaRetencion;
    if (impuesto == "003" && factor == "Tasa") return &iepsTasa;
    if (impuesto == "003" && factor == "Cuota") return &iepsCuota;
    if (impuesto == "001" && factor == "Tasa" && !traslado) return &isrRetencion;
    return nullptr;
}

// Compares numbers, not text, so a rate written "0.16" matches "0.160000". Both ends of a range
// are allowed. The results of parse() are dereferenced unchecked, so each limit and rate in
// ratesFor() must be a readable decimal.
bool rateAllowed(const Rates& rates, Dec rate) {
    for (std::string_view fixed : rates.fixed)
        if (*parse(fixed) == rate) return true;
    return !rates.min.empty() && !(rate < *parse(rates.min)) && !(rate > *parse(rates.max));
}

// c_UsoCFDI of 4.0: the receiver's regimes each use allows.
bool usoAllowed(const std::string& uso, const std::string& regimen) {
    static const std::set<std::string> business = {"601", "603", "606", "612", "620", "621",
                                                   "622", "623", "624", "625", "626"};
    static const std::set<std::string> personal = {"605", "606", "607", "608", "611", "612", "614", "615", "625"};
    static const std::set<std::string> any = {"601", "603", "605", "606", "607", "608", "610", "611", "612", "614",
                                              "615", "616", "620", "621", "622", "623", "624", "625", "626"};
    // The values point to the static sets above, so uses with the same regimes share one list.
    // CN01 allows a single regime and is answered before the lookup.
    static const std::map<std::string, const std::set<std::string>*> uses = {
        {"G01", &business}, {"G02", &business}, {"G03", &business}, {"I01", &business}, {"I02", &business},
        {"I03", &business}, {"I04", &business}, {"I05", &business}, {"I06", &business}, {"I07", &business},
        {"I08", &business}, {"D01", &personal}, {"D02", &personal}, {"D03", &personal}, {"D04", &personal},
        {"D05", &personal}, {"D06", &personal}, {"D07", &personal}, {"D08", &personal}, {"D09", &personal},
        {"D10", &personal}, {"S01", &any},      {"CP01", &any},
    };
    if (uso == "CN01") return regimen == "605";
    const auto found = uses.find(uso);
    // An unknown use is refused, as is a missing regime, since no set contains "".
    return found != uses.end() && found->second->count(regimen) > 0;
}

// The two generic RFCs, for the general public and for foreign receivers. Only the first one can
// require InformacionGlobal.
bool genericRfc(const std::string& rfc) { return rfc == "XAXX010101000" || rfc == "XEXX010101000"; }

}  // namespace

// ---- The document as the rules see it.

struct Document {
    // This and the other nodes are borrowed from the caller's tree, which must stay alive and
    // unchanged while the rules run.
    xmlNode* root = nullptr;
    std::string version, tipo, moneda;
    int decimals = 2;  // of the currency
    std::vector<xmlNode*> conceptos;
    // Null when the document has no Impuestos of its own. The Impuestos inside each concept is a
    // different node, read by conceptTaxLines().
    xmlNode* impuestos = nullptr;           // the document's own
    // The keys are the same strings that the payment rows of table() use as version, so the
    // presence of a key is what makes those rows apply.
    std::map<std::string, xmlNode*> pagos;  // "Pagos10" / "Pagos20" → the complement's root
};

namespace {

// Both versions of the complement call their root Pagos, so only the namespace tells them apart.
constexpr const char* pagos10Namespace = "http://www.sat.gob.mx/Pagos";
constexpr const char* pagos20Namespace = "http://www.sat.gob.mx/Pagos20";

// Wider than its name: it also takes in types E and N. The rest, such as a payment of type P, may
// carry a ValorUnitario of zero.
bool income(const Document& d) { return d.tipo == "I" || d.tipo == "E" || d.tipo == "N"; }

// Every tax line of the concepts, with its concept's position (from 1) and kind.
struct TaxLine {
    xmlNode* node;
    // 0 marks a line of the document's own Impuestos. where() and tasaOCuota() tell the two levels
    // apart by it.
    int concepto;
    bool traslado;
};
std::vector<TaxLine> conceptTaxLines(const Document& d) {
    std::vector<TaxLine> out;
    int n = 0;
    for (xmlNode* c : d.conceptos) {
        // Counts concepts without taxes too, so that the number in a message is the concept's
        // place in the document.
        ++n;
        xmlNode* impuestos = child(c, "Impuestos");
        for (xmlNode* t : children(child(impuestos, "Traslados"), "Traslado")) out.push_back({t, n, true});
        for (xmlNode* r : children(child(impuestos, "Retenciones"), "Retencion")) out.push_back({r, n, false});
    }
    return out;
}
std::vector<TaxLine> documentTaxLines(const Document& d) {
    std::vector<TaxLine> out;
    for (xmlNode* t : children(child(d.impuestos, "Traslados"), "Traslado")) out.push_back({t, 0, true});
    for (xmlNode* r : children(child(d.impuestos, "Retenciones"), "Retencion")) out.push_back({r, 0, false});
    return out;
}
// Names a line for a message, for example "concepto 2, traslado 002 Tasa 0.160000". Attributes the
// line does not have, as in a document's withholding, leave blanks.
std::string where(const TaxLine& line) {
    return (line.concepto ? "concepto " + std::to_string(line.concepto) : std::string("comprobante")) +
           (line.traslado ? ", traslado " : ", retención ") + value(line.node, "Impuesto") + " " +
           value(line.node, "TipoFactor") + " " + value(line.node, "TasaOCuota");
}

// [lower, upper] of an amount computed as a * b, at `d` decimals: each factor taken half a unit
// of its own last decimal below and above (less 10^-12 above).
std::pair<Dec, Dec> bounds(Dec a, Dec b, int d) {
    // A factor half a unit higher would have been written as the next value, so tiny keeps the
    // upper end just below that point. It also brings the upper factors to at least 12 decimals
    // and their product to 24, so a product above about 1.7 * 10^14 overflows and is refused.
    const Dec tiny{1, 12};
    auto half = [](Dec x) { return Dec{5, x.scale + 1}; };
    // With Cantidad 3, ValorUnitario 33.33 and d = 2 this is 2.5 * 33.325 = 83.3125, so the lower
    // limit is 83.31. The upper product lies just under 3.5 * 33.335 = 116.6725 and gives 116.68.
    // The range is this wide because Cantidad was written without decimals; "3.000" would narrow
    // it.
    const Dec lower = (a - half(a)) * (b - half(b));
    const Dec upper = (a + half(a) - tiny) * (b + half(b) - tiny);
    return {floorTo(lower, d), ceilTo(upper, d)};
}

// The tax rate is exact: only the base moves.
std::pair<Dec, Dec> taxBounds(Dec base, Dec rate, int d) {
    const Dec tiny{1, 12};
    const Dec half{5, base.scale + 1};
    // Base 100.00 at rate 0.160000 and d = 2 gives 99.995 * 0.16 = 15.9992, cut to 15.99, and just
    // under 100.005 * 0.16 = 16.0008, raised to 16.01. An Importe of 15.99, 16.00 or 16.01
    // therefore passes.
    return {floorTo((base - half) * rate, d), ceilTo((base + half - tiny) * rate, d)};
}

std::string outside(const char* name, Dec v, std::pair<Dec, Dec> range) {
    // Both limits belong to the range, and an empty result means that v lies within it.
    if (!(v < range.first) && !(v > range.second)) return {};
    return std::string(name) + " " + text(v) + " fuera de [" + text(range.first) + ", " + text(range.second) + "]";
}

// ---- The checks.

std::string currencyDecimals(const Document& d, std::string_view) {
    std::vector<std::pair<std::string, xmlNode*>> fields = {
        {"SubTotal", d.root}, {"Descuento", d.root}, {"Total", d.root}};
    // The concepts' own amounts are not held to the currency's decimals here. Withholding lines
    // without a Base simply drop out below, because number() finds nothing.
    if (d.impuestos) {
        fields.push_back({"TotalImpuestosTrasladados", d.impuestos});
        fields.push_back({"TotalImpuestosRetenidos", d.impuestos});
        for (const TaxLine& line : documentTaxLines(d)) {
            fields.push_back({"Importe", line.node});
            fields.push_back({"Base", line.node});
        }
    }
    // Decimals count as written: with MXN "10.100" breaks the rule although its third decimal is
    // zero.
    for (const auto& [name, node] : fields)
        if (auto v = number(node, name.c_str()); v && v->scale > d.decimals)
            return name + "=\"" + text(*v) + "\" tiene más de " + std::to_string(d.decimals) + " decimales (" +
                   d.moneda + ")";
    return {};
}

std::string tipoCambioRequired(const Document& d, std::string_view) {
    // Only the presence of the attribute is asked for; its value is not judged here.
    if (d.moneda == "MXN" || d.moneda == "XXX" || attribute(d.root, "TipoCambio")) return {};
    return "Moneda " + d.moneda + " sin TipoCambio";
}

std::string tipoCambioMxn(const Document& d, std::string_view) {
    const auto rate = number(d.root, "TipoCambio");
    // The comparison is numeric, so "1" and "1.000000" both pass, and so does a missing
    // TipoCambio.
    if (d.moneda != "MXN" || !rate || *rate == Dec{1, 0}) return {};
    return "Moneda MXN con TipoCambio " + text(*rate);
}

std::string tipoCambioXxx(const Document& d, std::string_view) {
    // Unlike with MXN, here even a TipoCambio of 1 is a breach.
    if (d.moneda != "XXX" || !attribute(d.root, "TipoCambio")) return {};
    return "Moneda XXX con TipoCambio";
}

// The first thing `broken` finds in a concept, with the concept's position.
template <class Check>
std::string firstConcepto(const Document& d, Check broken) {
    for (std::size_t i = 0; i < d.conceptos.size(); ++i)
        if (std::string b = broken(d.conceptos[i]); !b.empty()) return "concepto " + std::to_string(i + 1) + ": " + b;
    return {};
}

std::string valorUnitario(const Document& d, std::string_view) {
    if (!income(d)) return {};
    return firstConcepto(d, [](xmlNode* c) {
        // A missing or unreadable ValorUnitario counts as zero and therefore breaks the rule.
        return numberOr0(c, "ValorUnitario") > zero ? std::string() : "ValorUnitario " + value(c, "ValorUnitario");
    });
}

std::string conceptImporte(const Document& d, std::string_view) {
    return firstConcepto(d, [](xmlNode* c) -> std::string {
        const auto cantidad = number(c, "Cantidad"), unitario = number(c, "ValorUnitario"),
                   importe = number(c, "Importe");
        // Nothing can be compared without all three values, so the concept is passed over.
        if (!cantidad || !unitario || !importe) return {};
        // The limits are taken at the decimals of the written Importe, so an amount written with
        // more decimals is held to a tighter range.
        const std::string broken = outside("Importe", *importe, bounds(*cantidad, *unitario, importe->scale));
        return broken.empty() ? broken
                              : broken + " (Cantidad " + text(*cantidad) + " * ValorUnitario " + text(*unitario) + ")";
    });
}

std::string conceptDescuento(const Document& d, std::string_view) {
    return firstConcepto(d, [](xmlNode* c) {
        // Equal amounts pass, so a concept may be discounted to nothing. A concept without
        // Descuento counts as zero.
        return numberOr0(c, "Descuento") > numberOr0(c, "Importe")
                   ? "Descuento " + value(c, "Descuento") + " > Importe " + value(c, "Importe")
                   : std::string();
    });
}

std::string objetoImp(const Document& d, std::string_view) {
    return firstConcepto(d, [](xmlNode* c) {
        const std::string objeto = value(c, "ObjetoImp");
        const bool taxes = child(c, "Impuestos") != nullptr;
        // The two conditions must agree: 02 with the node or any other value without it. A
        // mismatch either way is a breach, and the message says which one it was.
        return (objeto == "02") == taxes ? std::string()
                                         : "ObjetoImp " + objeto + (taxes ? " con" : " sin") + " nodo Impuestos";
    });
}

std::string tipoFactor(const Document& d, std::string_view) {
    // Lines of the concepts come first, so a fault present at both levels is reported where it
    // starts.
    std::vector<TaxLine> lines = conceptTaxLines(d);
    for (const TaxLine& line : documentTaxLines(d)) lines.push_back(line);
    for (const TaxLine& line : lines) {
        const std::string factor = value(line.node, "TipoFactor");
        const bool rate = attribute(line.node, "TasaOCuota").has_value(),
                   amount = attribute(line.node, "Importe").has_value();
        // Holds for transfers and withholdings alike, at either level.
        if (factor == "Exento" && (rate || amount)) return where(line) + ": Exento con TasaOCuota o Importe";
        // Limited to transfers because a document's withholding line gives only a tax and an
        // amount, and its missing TipoFactor reads as "", which is not Exento.
        if (factor != "Exento" && line.traslado && (!rate || !amount))
            return where(line) + ": sin TasaOCuota o Importe";
    }
    return {};
}

std::string tasaOCuota(const Document& d, std::string_view) {
    std::vector<TaxLine> lines = conceptTaxLines(d);
    for (const TaxLine& line : documentTaxLines(d)) lines.push_back(line);
    for (const TaxLine& line : lines) {
        const std::string factor = value(line.node, "TipoFactor");
        const auto rate = number(line.node, "TasaOCuota");
        // A line of the document without a rate, as its withholdings are, has nothing to look up.
        // A concept's line without a rate goes on and is reported below.
        if (factor == "Exento" || (!rate && line.concepto == 0)) continue;
        const Rates* allowed = ratesFor(value(line.node, "Impuesto"), factor, line.traslado);
        if (!allowed || !rate || !rateAllowed(*allowed, *rate)) return where(line) + ": no está en c_TasaOCuota";
    }
    return {};
}

// Looks only at the concepts' lines; those of the document are sums and are checked by
// taxLineSums(). Lines lacking one of the three values, such as exempt ones, are passed over.
std::string taxImporte(const Document& d, bool traslado) {
    for (const TaxLine& line : conceptTaxLines(d)) {
        if (line.traslado != traslado) continue;
        const auto base = number(line.node, "Base"), rate = number(line.node, "TasaOCuota"),
                   importe = number(line.node, "Importe");
        if (!base || !rate || !importe) continue;
        // The precision again follows the written Importe, not the currency.
        if (auto broken = outside("Importe", *importe, taxBounds(*base, *rate, importe->scale)); !broken.empty())
            return where(line) + ": " + broken + " (Base " + text(*base) + ")";
    }
    return {};
}
std::string trasladoImporte(const Document& d, std::string_view) { return taxImporte(d, true); }
std::string retencionImporte(const Document& d, std::string_view) { return taxImporte(d, false); }

// The table lists this rule for 3.3 only. In 4.0 an exempt line belongs in the document, and
// conceptTaxSums() expects it there.
std::string exentoDocumento(const Document& d, std::string_view) {
    for (const TaxLine& line : documentTaxLines(d))
        if (value(line.node, "TipoFactor") == "Exento")
            return where(line) + ": línea Exento en los impuestos del comprobante";
    return {};
}

// Sums at the currency's decimals compare with the rounded sum of the concepts' values.
std::string conceptSum(const Document& d, const char* rootName, const char* conceptName) {
    // Added up exactly and rounded once at the end, so rounding errors of single concepts do not
    // pile up.
    Dec sum = zero;
    for (xmlNode* c : d.conceptos) sum = sum + numberOr0(c, conceptName);
    const Dec written = numberOr0(d.root, rootName);
    // With MXN, concepts adding up to 10.005 need a total of 10.01. A total written as 10.005 is
    // compared at its own three decimals and passes here; its extra decimal is a matter for
    // currencyDecimals().
    if (written == roundTo(sum, std::max(d.decimals, written.scale))) return {};
    return std::string(rootName) + " " + text(written) + ", suma de los conceptos " + text(sum);
}
std::string subTotal(const Document& d, std::string_view) { return conceptSum(d, "SubTotal", "Importe"); }
std::string descuento(const Document& d, std::string_view) { return conceptSum(d, "Descuento", "Descuento"); }

// The key of a tax line: Impuesto|TipoFactor|TasaOCuota for transfers, Impuesto for withholdings.
std::string taxKey(const TaxLine& line) {
    // The leading R or T keeps a withholding from sharing a key with a transfer. Messages strip it
    // with substr(1).
    if (!line.traslado) return "R" + value(line.node, "Impuesto");
    const auto rate = number(line.node, "TasaOCuota");
    // The rate is widened to six decimals so that "0.16" and "0.160000" fall under one key,
    // T002|Tasa|0.160000. An exempt line has no rate and ends in an empty part.
    return "T" + value(line.node, "Impuesto") + "|" + value(line.node, "TipoFactor") + "|" +
           (rate ? text(at(*rate, 6)) : "");
}

// Starts from zero, so a key seen for the first time in conceptTaxSums() can be added to at once.
struct LineSums {
    Dec base = zero, importe = zero;
};

// The concepts' tax lines summed by key; in 3.3 exempt lines have no document line.
std::map<std::string, LineSums> conceptTaxSums(const Document& d) {
    std::map<std::string, LineSums> sums;
    for (const TaxLine& line : conceptTaxLines(d)) {
        // In 4.0 exempt lines stay in: their Base is summed and their Importe remains zero.
        if (d.version == "3.3" && value(line.node, "TipoFactor") == "Exento") continue;
        LineSums& s = sums[taxKey(line)];
        s.base = s.base + numberOr0(line.node, "Base");
        s.importe = s.importe + numberOr0(line.node, "Importe");
    }
    return sums;
}

// Goes from the concepts to the document; taxLineSums() covers the opposite direction. A document
// without Impuestos has no keys present, so a tax in a concept is then reported as missing. With
// several missing, the first by key order is named, withholdings before transfers.
std::string taxLinesMissing(const Document& d, std::string_view) {
    std::set<std::string> present;
    for (const TaxLine& line : documentTaxLines(d)) present.insert(taxKey(line));
    for (const auto& [key, sums] : conceptTaxSums(d))
        if (!present.count(key)) return "falta la línea " + key.substr(1) + " de los conceptos";
    return {};
}

std::string taxLineSums(const Document& d, std::string_view) {
    const auto sums = conceptTaxSums(d);
    // Each line is held against the whole sum of its key, so the document must not split a tax:
    // with 16.00 in the concepts, two lines of 8.00 at the same rate both fail.
    for (const TaxLine& line : documentTaxLines(d)) {
        const std::string key = taxKey(line);
        const auto found = sums.find(key);
        if (found == sums.end()) return "la línea " + key.substr(1) + " no está en los conceptos";
        std::vector<std::pair<const char*, Dec>> fields = {{"Importe", found->second.importe}};
        // Transfers carry their Base at the document level in 4.0.
        if (d.version == "4.0" && line.traslado) fields.push_back({"Base", found->second.base});
        for (const auto& [name, sum] : fields) {
            const auto written = number(line.node, name);
            // An exempt line may leave out its Importe, but a missing Base still breaks the rule.
            // Wrapping "Importe" in a std::string compares the text, not the two pointers.
            if (!written && name == std::string("Importe") && value(line.node, "TipoFactor") == "Exento") continue;
            // Rounds the concepts' sum as conceptSum() does: to the currency's decimals, or to
            // those written when there are more.
            if (!written || !(*written == roundTo(sum, std::max(d.decimals, written->scale))))
                return "línea " + key.substr(1) + ": " + name + " " + value(line.node, name) +
                       ", suma de los conceptos " + text(sum);
        }
    }
    return {};
}

std::string documentTotal(const Document& d, const char* totalName, bool traslado) {
    Dec sum = zero;
    for (const TaxLine& line : documentTaxLines(d))
        if (line.traslado == traslado) sum = sum + numberOr0(line.node, "Importe");
    const auto written = number(d.impuestos, totalName);
    // Compared exactly, without rounding, because the lines added here are already the document's
    // own amounts. A missing total counts as zero, so it passes only when the lines also add up to
    // zero.
    if ((written ? *written : zero) == sum) return {};
    return std::string(totalName) + " " + value(d.impuestos, totalName) + ", suma de las líneas " + text(sum);
}
std::string totalTrasladados(const Document& d, std::string_view) {
    return documentTotal(d, "TotalImpuestosTrasladados", true);
}
std::string totalRetenidos(const Document& d, std::string_view) {
    return documentTotal(d, "TotalImpuestosRetenidos", false);
}

std::string total(const Document& d, std::string_view) {
    Dec locales = zero;
    // Local taxes live in a complement and not in Impuestos, so they are collected separately. The
    // sibling walk also meets text nodes and other complements, which named() filters out.
    for (xmlNode* c = child(d.root, "Complemento") ? child(d.root, "Complemento")->children : nullptr; c; c = c->next)
        if (xml::named(c, "ImpuestosLocales"))
            locales = locales + numberOr0(c, "TotaldeTraslados") - numberOr0(c, "TotaldeRetenciones");
    // Absent parts count as zero and nothing is rounded: SubTotal 100.00, Descuento 10.00 and
    // transfers of 14.40 call for a Total of exactly 104.40.
    const Dec expected = numberOr0(d.root, "SubTotal") - numberOr0(d.root, "Descuento") +
                         numberOr0(d.impuestos, "TotalImpuestosTrasladados") -
                         numberOr0(d.impuestos, "TotalImpuestosRetenidos") + locales;
    const Dec written = numberOr0(d.root, "Total");
    if (written == expected) return {};
    return "Total " + text(written) + ", calculado " + text(expected);
}

std::string metodoPagoRequired(const Document& d, std::string_view) {
    if (d.tipo != "I" || (attribute(d.root, "MetodoPago") && attribute(d.root, "FormaPago"))) return {};
    return "comprobante de ingreso sin MetodoPago o FormaPago";
}

std::string metodoPagoPpd(const Document& d, std::string_view) {
    // A PPD document without FormaPago fails too, since "" is not 99.
    if (value(d.root, "MetodoPago") != "PPD" || value(d.root, "FormaPago") == "99") return {};
    return "MetodoPago PPD con FormaPago " + value(d.root, "FormaPago");
}

xmlNode* receptor(const Document& d) { return child(d.root, "Receptor"); }

std::string genericRegimen(const Document& d, std::string_view) {
    xmlNode* r = receptor(d);
    if (!genericRfc(value(r, "Rfc")) || value(r, "RegimenFiscalReceptor") == "616") return {};
    return value(r, "Rfc") + " con RegimenFiscalReceptor " + value(r, "RegimenFiscalReceptor");
}

std::string genericUso(const Document& d, std::string_view) {
    xmlNode* r = receptor(d);
    // CP01 is accepted whatever the type of the document.
    if (!genericRfc(value(r, "Rfc")) || value(r, "UsoCFDI") == "S01" || value(r, "UsoCFDI") == "CP01") return {};
    return value(r, "Rfc") + " con UsoCFDI " + value(r, "UsoCFDI");
}

std::string genericDomicilio(const Document& d, std::string_view) {
    xmlNode* r = receptor(d);
    // Compared as text, so the two postal codes must match character for character.
    if (!genericRfc(value(r, "Rfc")) || value(r, "DomicilioFiscalReceptor") == value(d.root, "LugarExpedicion"))
        return {};
    return value(r, "Rfc") + " con DomicilioFiscalReceptor " + value(r, "DomicilioFiscalReceptor") +
           " y LugarExpedicion " + value(d.root, "LugarExpedicion");
}

std::string informacionGlobal(const Document& d, std::string_view) {
    xmlNode* r = receptor(d);
    const bool publico = value(r, "Rfc") == "XAXX010101000" && value(r, "Nombre") == "PUBLICO EN GENERAL";
    const bool global = child(d.root, "InformacionGlobal") != nullptr;
    // Both or neither: a global receiver needs the node, and the node needs that receiver. The
    // name has to match exactly, capitals included, so another spelling does not count as the
    // general public.
    if (publico == global) return {};
    return publico ? "receptor PUBLICO EN GENERAL sin InformacionGlobal"
                   : "InformacionGlobal sin el receptor PUBLICO EN GENERAL";
}

std::string usoRegimen(const Document& d, std::string_view) {
    xmlNode* r = receptor(d);
    // Generic receivers go through this test as well: regime 616 is in the list for S01 and CP01,
    // so a document that meets the generic rules also passes here.
    if (usoAllowed(value(r, "UsoCFDI"), value(r, "RegimenFiscalReceptor"))) return {};
    return "UsoCFDI " + value(r, "UsoCFDI") + " con RegimenFiscalReceptor " + value(r, "RegimenFiscalReceptor");
}

// ---- Payment complements: the document of type "P" and each Pago of the complement.

std::string paymentRootAmounts(const Document& d, std::string_view) {
    // Runs because the payment complement is there, whatever TipoDeComprobante says.
    if (d.moneda != "XXX") return "Moneda " + d.moneda + " en un comprobante de pago";
    // The text itself must be "0": "0.00" equals zero as a number but is still refused.
    for (const char* name : {"SubTotal", "Total"})
        if (!(numberOr0(d.root, name) == zero) || value(d.root, name) != "0")
            return std::string(name) + " " + value(d.root, name) + " en un comprobante de pago";
    return {};
}

std::string paymentRootAttributes(const Document& d, std::string_view) {
    // Presence alone is the breach; the value does not matter.
    for (const char* name : {"FormaPago", "MetodoPago", "CondicionesDePago", "Descuento", "TipoCambio"})
        if (attribute(d.root, name)) return std::string(name) + " en un comprobante de pago";
    return {};
}

// The Pago elements of the complement `version` names.
std::vector<xmlNode*> pagos(const Document& d, std::string_view version) {
    // version is the code's version handed on by check(). A complement the document lacks gives an
    // empty list, so the payment rules find nothing to report.
    const auto found = d.pagos.find(std::string(version));
    return found == d.pagos.end() ? std::vector<xmlNode*>{} : children(found->second, "Pago");
}

// The units of MonedaDR per one unit of MonedaP: TipoCambioDR in 1.0, EquivalenciaDR in 2.0.
const char* rateName(std::string_view version) { return version == "Pagos20" ? "EquivalenciaDR" : "TipoCambioDR"; }

// The first thing `broken` finds in a Pago, with the Pago's position.
template <class Check>
std::string firstPago(const Document& d, std::string_view version, Check broken) {
    // The comma expression in the loop raises n after broken() has run and before the result is
    // tested, so the number in the message already counts this Pago, from 1.
    int n = 0;
    for (xmlNode* p : pagos(d, version))
        if (std::string b = broken(p); ++n, !b.empty()) return "pago " + std::to_string(n) + ": " + b;
    return {};
}

// The same in each DoctoRelacionado of each Pago.
template <class Check>
std::string firstDocto(const Document& d, std::string_view version, Check broken) {
    // Built on firstPago(), so the prefixes nest: "pago 1: documento 2: ...". The documents are
    // counted afresh in each Pago.
    return firstPago(d, version, [&](xmlNode* p) -> std::string {
        int k = 0;
        for (xmlNode* dr : children(p, "DoctoRelacionado"))
            if (std::string b = broken(p, dr); ++k, !b.empty()) return "documento " + std::to_string(k) + ": " + b;
        return {};
    });
}

std::string pagoFormaDePago(const Document& d, std::string_view version) {
    return firstPago(d, version, [](xmlNode* p) {
        const std::string forma = value(p, "FormaDePagoP");
        // A missing FormaDePagoP reads as "", which is not in the catalogue, and so is reported as
        // well.
        return forma == "99" || !formaPagoKnown(forma) ? "FormaDePagoP " + forma : std::string();
    });
}

std::string pagoMonedaP(const Document& d, std::string_view version) {
    return firstPago(d, version, [](xmlNode* p) {
        return value(p, "MonedaP") == "XXX" ? std::string("MonedaP XXX") : std::string();
    });
}

std::string pagoTipoCambioP(const Document& d, std::string_view version) {
    return firstPago(d, version, [](xmlNode* p) -> std::string {
        const auto rate = number(p, "TipoCambioP");
        // With MXN a missing rate passes in either version of the complement; if one is written it
        // must equal 1, in any number of decimals.
        if (value(p, "MonedaP") != "MXN" && !rate) return "MonedaP " + value(p, "MonedaP") + " sin TipoCambioP";
        if (value(p, "MonedaP") == "MXN" && rate && !(*rate == Dec{1, 0}))
            return "MonedaP MXN con TipoCambioP " + text(*rate);
        return {};
    });
}

std::string pagoMonto(const Document& d, std::string_view version) {
    return firstPago(d, version, [](xmlNode* p) {
        return numberOr0(p, "Monto") > zero ? std::string() : "Monto " + value(p, "Monto");
    });
}

std::string pagoMontoDecimales(const Document& d, std::string_view version) {
    return firstPago(d, version, [](xmlNode* p) {
        const auto monto = number(p, "Monto");
        // The limit comes from the currency of this payment, not from the document's Moneda, which
        // is XXX with zero decimals.
        return monto && monto->scale > currencyDecimals(value(p, "MonedaP"))
                   ? "Monto " + text(*monto) + " con más decimales que " + value(p, "MonedaP")
                   : std::string();
    });
}

std::string doctoRateRule(const Document& d, std::string_view version) {
    const std::string name = rateName(version);
    return firstDocto(d, version, [&](xmlNode* p, xmlNode* dr) -> std::string {
        // Four cases follow. With different currencies a rate is required. A rate, when written,
        // must be above zero. With the same currency Pagos10 wants no rate at all, not even 1.
        // With the same currency Pagos20 wants one that equals 1.
        const bool differ = value(dr, "MonedaDR") != value(p, "MonedaP");
        const auto rate = number(dr, name.c_str());
        if (differ && !rate)
            return "MonedaDR " + value(dr, "MonedaDR") + " y MonedaP " + value(p, "MonedaP") + " sin " + name;
        if (rate && !(*rate > zero)) return name + " " + text(*rate);
        // Reached only with a positive rate, so for Pagos20 this refuses what is not 1, such as
        // 1.05.
        if (!differ && rate && !(version == "Pagos20" && *rate == Dec{1, 0}))
            return name + " " + text(*rate) + " con la misma moneda";
        if (!differ && !rate && version == "Pagos20") return "sin EquivalenciaDR";
        return {};
    });
}

// Each related amount paid, in the payment's currency at the decimals of Monto.
std::string pagoSuma(const Document& d, std::string_view version) {
    return firstPago(d, version, [&](xmlNode* p) -> std::string {
        const Dec monto = numberOr0(p, "Monto");
        Dec sum = zero;
        for (xmlNode* dr : children(p, "DoctoRelacionado")) {
            const Dec pagado = numberOr0(dr, "ImpPagado");
            const auto rate = number(dr, rateName(version));
            // The rate counts units of MonedaDR per unit of MonedaP, so it divides: 2000.00 MXN
            // paid at a rate of 20 are 100.00 USD. Each amount is rounded before it is added. A
            // missing or non-positive rate leaves the amount unconverted, which also keeps zero
            // out of divideTo(); doctoRateRule() judges the rate itself.
            sum = sum + (rate && *rate > zero ? divideTo(pagado, *rate, monto.scale) : pagado);
        }
        // Only an excess is a breach, so a Monto larger than what the documents take up passes.
        return sum > monto ? "ImpPagado convertidos " + text(sum) + " > Monto " + text(monto) : std::string();
    });
}

std::string doctoSaldo(const Document& d, std::string_view version) {
    return firstDocto(d, version, [](xmlNode*, xmlNode* dr) -> std::string {
        const auto anterior = number(dr, "ImpSaldoAnt"), pagado = number(dr, "ImpPagado"),
                   insoluto = number(dr, "ImpSaldoInsoluto");
        if (pagado && !(*pagado > zero)) return "ImpPagado " + text(*pagado);
        if (anterior && !(*anterior > zero)) return "ImpSaldoAnt " + text(*anterior);
        // The subtraction is exact: 100.00 - 40.00 must leave 60.00. A negative balance is refused
        // even when the arithmetic agrees, as when 120.00 is paid on 100.00 and -20.00 is written.
        if (anterior && pagado && insoluto && (!(*anterior - *pagado == *insoluto) || *insoluto < zero))
            return "ImpSaldoAnt " + text(*anterior) + " - ImpPagado " + text(*pagado) + " no es ImpSaldoInsoluto " +
                   text(*insoluto);
        return {};
    });
}

std::string doctoDecimales(const Document& d, std::string_view version) {
    return firstDocto(d, version, [](xmlNode*, xmlNode* dr) -> std::string {
        // These three amounts are in the currency of the related document, so MonedaDR sets the
        // limit and not MonedaP.
        for (const char* name : {"ImpSaldoAnt", "ImpPagado", "ImpSaldoInsoluto"})
            if (auto v = number(dr, name); v && v->scale > currencyDecimals(value(dr, "MonedaDR")))
                return std::string(name) + " " + text(*v) + " con más decimales que " + value(dr, "MonedaDR");
        return {};
    });
}

// Short names for the rows of table(), where each code carries one of the three.
constexpr Sureness K = Sureness::Known, L = Sureness::Likely, G = Sureness::Guessed;

}  // namespace

std::string_view toString(Sureness sureness) {
    // No default case, so that a compiler can warn when an enumerator is added without its text.
    // The return after the switch serves only values outside the enumeration.
    switch (sureness) {
        case Sureness::Known: return "known";
        case Sureness::Likely: return "likely";
        case Sureness::Guessed: return "guessed";
    }
    return "";
}

// Each row holds an id, the codes by version, the rule in Spanish and the function that tests it.
// A rule applies only to versions it has a code for, so leaving 3.3 out of a row switches the rule
// off there. The order of rows decides which breach is reported when check() is asked for the
// first one only. The table is built once, and the reference stays valid.
const std::vector<Rule>& table() {
    // Rules on single values come before the sums they feed, so that a document is refused
    // for the value that is wrong rather than for the total it spoils.
    static const std::vector<Rule> rules = {
        {"TipoCambio.Requerido",
         {{"3.3", "CFDI33114", L}, {"4.0", "CFDI40114", L}},
         "TipoCambio es requerido cuando la Moneda no es MXN ni XXX.",
         tipoCambioRequired},
        {"TipoCambio.MXN",
         {{"3.3", "CFDI33113", L}, {"4.0", "CFDI40113", L}},
         "Con Moneda MXN, TipoCambio no se registra o es 1.",
         tipoCambioMxn},
        {"TipoCambio.XXX",
         {{"3.3", "CFDI33115", L}, {"4.0", "CFDI40115", L}},
         "Con Moneda XXX, TipoCambio no se registra.",
         tipoCambioXxx},
        {"Moneda.Decimales",
         {{"3.3", "CFDI33106", L}, {"4.0", "CFDI40106", L}},
         "SubTotal, Descuento, Total y los importes de los impuestos del comprobante tienen a lo más los decimales de "
         "la moneda.",
         currencyDecimals},
        {"MetodoPago.Requerido",
         {{"3.3", "CFDI33123", G}, {"4.0", "CFDI40124", G}},
         "Un comprobante de ingreso lleva MetodoPago y FormaPago.",
         metodoPagoRequired},
        {"MetodoPago.PPD",
         {{"3.3", "CFDI33104", G}, {"4.0", "CFDI40104", G}},
         "Con MetodoPago PPD, FormaPago es 99 (por definir).",
         metodoPagoPpd},
        {"Receptor.Generico.Regimen",
         {{"4.0", "CFDI40158", G}},
         "Con un RFC genérico, RegimenFiscalReceptor es 616.",
         genericRegimen},
        {"Receptor.Generico.UsoCFDI",
         {{"4.0", "CFDI40160", G}},
         "Con un RFC genérico, UsoCFDI es S01 (o CP01 en un pago).",
         genericUso},
        {"Receptor.Generico.Domicilio",
         {{"4.0", "CFDI40149", G}},
         "Con un RFC genérico, DomicilioFiscalReceptor es igual a LugarExpedicion.",
         genericDomicilio},
        {"InformacionGlobal",
         {{"4.0", "CFDI40130", G}},
         "El receptor XAXX010101000 con nombre PUBLICO EN GENERAL requiere InformacionGlobal, y sólo él la lleva.",
         informacionGlobal},
        {"UsoCFDI.Regimen",
         {{"4.0", "CFDI40161", G}},
         "UsoCFDI es uno de los que permite el RegimenFiscalReceptor.",
         usoRegimen},
        {"Concepto.ValorUnitario",
         {{"3.3", "CFDI33147", G}, {"4.0", "CFDI40151", G}},
         "En un comprobante de ingreso, egreso o nómina, ValorUnitario es mayor que cero.",
         valorUnitario},
        {"Concepto.Importe",
         {{"3.3", "CFDI33149", G}, {"4.0", "CFDI40152", G}},
         "Importe está entre los límites de Cantidad * ValorUnitario a sus decimales.",
         conceptImporte},
        {"Concepto.Descuento",
         {{"3.3", "CFDI33151", G}, {"4.0", "CFDI40154", G}},
         "El Descuento de un concepto no es mayor que su Importe.",
         conceptDescuento},
        {"Concepto.ObjetoImp",
         {{"4.0", "CFDI40162", G}},
         "ObjetoImp 02 requiere el nodo Impuestos del concepto; 01, 03 y 04 no lo llevan.",
         objetoImp},
        {"Impuestos.Exento",
         {{"3.3", "CFDI33182", G}},
         "Los impuestos del comprobante no llevan líneas Exento.",
         exentoDocumento},
        {"Impuesto.TipoFactor",
         {{"3.3", "CFDI33158", G}, {"4.0", "CFDI40174", G}},
         "Un traslado Exento no lleva TasaOCuota ni Importe; uno de Tasa o Cuota lleva ambos.",
         tipoFactor},
        {"Impuesto.TasaOCuota",
         {{"3.3", "CFDI33159", G}, {"4.0", "CFDI40175", G}},
         "TasaOCuota es un valor de c_TasaOCuota para el impuesto, el factor y el tipo (traslado o retención).",
         tasaOCuota},
        {"Traslado.Importe",
         {{"3.3", "CFDI33161", L}, {"4.0", "CFDI40180", G}},
         "El Importe de un traslado está entre truncar((Base - 10^-dB/2) * TasaOCuota) y redondear hacia arriba "
         "((Base + 10^-dB/2 - 10^-12) * TasaOCuota) a sus decimales.",
         trasladoImporte},
        {"Retencion.Importe",
         {{"3.3", "CFDI33167", G}, {"4.0", "CFDI40188", G}},
         "El Importe de una retención está entre los mismos límites que el de un traslado.",
         retencionImporte},
        {"SubTotal",
         {{"3.3", "CFDI33107", K}, {"4.0", "CFDI40107", L}},
         "SubTotal es la suma de los importes de los conceptos.",
         subTotal},
        {"Descuento",
         {{"3.3", "CFDI33109", G}, {"4.0", "CFDI40109", L}},
         "Descuento es la suma de los descuentos de los conceptos.",
         descuento},
        {"Impuestos.Faltantes",
         {{"3.3", "CFDI33191", G}, {"4.0", "CFDI40190", L}},
         "Los impuestos del comprobante llevan una línea por cada impuesto, factor y tasa de los conceptos.",
         taxLinesMissing},
        {"Impuestos.Lineas",
         {{"3.3", "CFDI33190", G}, {"4.0", "CFDI40167", L}},
         "Cada línea de impuestos del comprobante es la suma, redondeada a la moneda, de las de los conceptos con el "
         "mismo "
         "impuesto, factor y tasa (las retenciones por impuesto).",
         taxLineSums},
        {"TotalImpuestosTrasladados",
         {{"3.3", "CFDI33195", L}, {"4.0", "CFDI40195", G}},
         "TotalImpuestosTrasladados es la suma de los traslados del comprobante.",
         totalTrasladados},
        {"TotalImpuestosRetenidos",
         {{"3.3", "CFDI33189", L}, {"4.0", "CFDI40189", G}},
         "TotalImpuestosRetenidos es la suma de las retenciones del comprobante.",
         totalRetenidos},
        {"Total",
         {{"3.3", "CFDI33118", K}, {"4.0", "CFDI40118", L}},
         "Total es SubTotal - Descuento + impuestos trasladados - impuestos retenidos (más los locales).",
         total},
        {"Pagos.Comprobante.Importes",
         {{"Pagos10", "CRP102", G}, {"Pagos20", "CRP20102", G}},
         "Un comprobante de pago lleva Moneda XXX, SubTotal 0 y Total 0.",
         paymentRootAmounts},
        {"Pagos.Comprobante.Atributos",
         {{"Pagos10", "CRP104", G}, {"Pagos20", "CRP20104", G}},
         "Un comprobante de pago no lleva FormaPago, MetodoPago, CondicionesDePago, Descuento ni TipoCambio.",
         paymentRootAttributes},
        {"Pago.FormaDePagoP",
         {{"Pagos10", "CRP201", L}, {"Pagos20", "CRP20201", G}},
         "FormaDePagoP es de c_FormaPago y no es 99.",
         pagoFormaDePago},
        {"Pago.MonedaP", {{"Pagos10", "CRP202", L}, {"Pagos20", "CRP20202", G}}, "MonedaP no es XXX.", pagoMonedaP},
        {"Pago.TipoCambioP",
         {{"Pagos10", "CRP203", L}, {"Pagos20", "CRP20203", G}},
         "TipoCambioP se registra cuando MonedaP no es MXN, y es 1 si se registra con MXN.",
         pagoTipoCambioP},
        {"Pago.Monto", {{"Pagos10", "CRP207", L}, {"Pagos20", "CRP20207", G}}, "Monto es mayor que cero.", pagoMonto},
        {"Pago.Monto.Decimales",
         {{"Pagos10", "CRP208", G}, {"Pagos20", "CRP20208", G}},
         "Monto tiene a lo más los decimales de MonedaP.",
         pagoMontoDecimales},
        {"DoctoRelacionado.TipoCambio",
         {{"Pagos10", "CRP217", L}, {"Pagos20", "CRP20238", G}},
         "TipoCambioDR (EquivalenciaDR en 2.0), en unidades de MonedaDR por una de MonedaP, se registra cuando "
         "MonedaDR "
         "no es MonedaP, y sólo entonces (en 2.0, es 1 con la misma moneda).",
         doctoRateRule},
        {"DoctoRelacionado.Decimales",
         {{"Pagos10", "CRP222", G}, {"Pagos20", "CRP20241", G}},
         "ImpSaldoAnt, ImpPagado e ImpSaldoInsoluto tienen a lo más los decimales de MonedaDR.",
         doctoDecimales},
        {"DoctoRelacionado.Saldo",
         {{"Pagos10", "CRP223", G}, {"Pagos20", "CRP20242", G}},
         "ImpSaldoAnt e ImpPagado son mayores que cero e ImpSaldoAnt - ImpPagado = ImpSaldoInsoluto, no negativo.",
         doctoSaldo},
        {"Pago.Suma",
         {{"Pagos10", "CRP206", L}, {"Pagos20", "CRP20206", G}},
         "La suma de los ImpPagado, cada uno dividido entre su TipoCambioDR (EquivalenciaDR) y redondeado a los "
         "decimales "
         "de Monto, no es mayor que Monto.",
         pagoSuma},
    };
    return rules;
}

// Returns the breaches in table order, or nothing when the rules hold; with all false it stops at
// the first. root is the document's outermost element, since its attributes and direct children
// are read from it. The tree is only read.
std::vector<Failure> check(xmlNode* root, bool all) {
    Document d;
    d.root = root;
    d.version = value(root, "Version");
    d.tipo = value(root, "TipoDeComprobante");
    d.moneda = value(root, "Moneda");
    d.decimals = currencyDecimals(d.moneda);
    d.conceptos = children(child(root, "Conceptos"), "Concepto");
    d.impuestos = child(root, "Impuestos");
    // Needs the sibling walk because two versions of Pagos share a name. If one version occurs
    // twice, the later node replaces the earlier.
    for (xmlNode* c = child(root, "Complemento") ? child(root, "Complemento")->children : nullptr; c; c = c->next) {
        if (!xml::named(c, "Pagos")) continue;
        if (xml::inNamespace(c, pagos10Namespace)) d.pagos["Pagos10"] = c;
        if (xml::inNamespace(c, pagos20Namespace)) d.pagos["Pagos20"] = c;
    }
    std::vector<Failure> out;
    for (const Rule& rule : table()) {
        for (const Code& code : rule.codes) {
            // A 4.0 document carrying Pagos20 runs the codes marked "4.0" and those marked
            // "Pagos20", and skips "3.3" and "Pagos10". A payment rule runs once for each version
            // of the complement present.
            if (code.version != d.version && !d.pagos.count(std::string(code.version))) continue;
            std::string broken;
            // Caught per code, so an amount too large to compute breaks only the rule that met it,
            // and the remaining rules still run.
            try {
                // The version goes along so that a payment rule knows which complement to read.
                // Rules on the document itself ignore it.
                broken = rule.check(d, code.version);
            } catch (const std::overflow_error& e) {
                broken = e.what();
            }
            if (broken.empty()) continue;
            out.push_back({std::string(rule.id), std::string(code.code),
                           std::string(rule.id) + ": " + broken + ". " + std::string(rule.description)});
            if (!all) return out;
        }
    }
    return out;
}

}  // namespace testsupport::rules
