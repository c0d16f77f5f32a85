#include "cfdi/common/tax_bounds.h"

#include <algorithm>
#include <stdexcept>

#include "cfdi/common/amounts.h"

namespace cfdi {
namespace {

using text::Decimal;
using Wide = wide::Units;
using wide::at;
using wide::narrow;
using wide::pow10;

// `value` at `scale` digits brought to `decimals`: truncated toward zero, or rounded up.
Decimal truncado(Wide value, int scale, int decimals) {
    if (scale <= decimals) return narrow(value * pow10(decimals - scale), decimals);
    return narrow(value / pow10(scale - decimals), decimals);
}
Decimal haciaArriba(Wide value, int scale, int decimals) {
    if (scale <= decimals) return narrow(value * pow10(decimals - scale), decimals);
    const Wide d = pow10(scale - decimals);
    Wide q = value / d;
    if (value % d != 0 && value > 0) ++q;
    return narrow(q, decimals);
}

// v - half a unit of its last decimal, and v + that half - 10^-12 (when `conEpsilon`), at `scale`.
Wide menosMedio(const Decimal& v, int scale) { return at(v, scale) - 5 * pow10(scale - v.scale - 1); }
Wide masMedio(const Decimal& v, int scale, bool conEpsilon) {
    return at(v, scale) + 5 * pow10(scale - v.scale - 1) - (conEpsilon ? pow10(scale - 12) : 0);
}

bool producto(Wide a, Wide b, Wide& r) { return !__builtin_mul_overflow(a, b, &r); }

}  // namespace

bool Limites::contiene(const Decimal& v) const { return compare(v, inferior) >= 0 && compare(v, superior) <= 0; }

Limites cerca(const Limites& limites, const Decimal& v, const Decimal& holgura) {
    Limites r = limites;
    if (compare(subtract(v, holgura), r.inferior) > 0) r.inferior = subtract(v, holgura);
    if (compare(add(v, holgura), r.superior) < 0) r.superior = add(v, holgura);
    return r;
}

Limites limitesImpuesto(const Decimal& base, const Decimal& tasa, int decimales) {
    const int s = std::max(base.scale + 1, 12);
    Wide lo, hi;
    if (!producto(menosMedio(base, s), tasa.units, lo) || !producto(masMedio(base, s, true), tasa.units, hi))
        throw std::out_of_range("Importe fuera de rango");
    return {truncado(lo, s + tasa.scale, decimales), haciaArriba(hi, s + tasa.scale, decimales)};
}

Limites limitesImporte(const Decimal& cantidad, const Decimal& valorUnitario, int decimales) {
    // At twelve decimals a factor can carry the 10^-12; a product too large for that is taken
    // at the factors' own half units, which only leaves out that last 10^-12.
    for (bool conEpsilon : {true, false}) {
        const int sc = conEpsilon ? std::max(cantidad.scale + 1, 12) : cantidad.scale + 1;
        const int sv = conEpsilon ? std::max(valorUnitario.scale + 1, 12) : valorUnitario.scale + 1;
        Wide lo, hi;
        if (!producto(menosMedio(cantidad, sc), menosMedio(valorUnitario, sv), lo) ||
            !producto(masMedio(cantidad, sc, conEpsilon), masMedio(valorUnitario, sv, conEpsilon), hi))
            continue;
        return {truncado(lo, sc + sv, decimales), haciaArriba(hi, sc + sv, decimales)};
    }
    throw std::out_of_range("Importe fuera de rango");
}

std::optional<std::vector<Decimal>> reparte(const std::vector<Limites>& limites, const std::vector<Decimal>& ideales,
                                            const Decimal& total, int decimales) {
    const std::size_t n = limites.size();
    std::vector<Wide> v(n), lo(n), hi(n), exacto(n);
    Wide suma = 0;
    for (std::size_t i = 0; i < n; ++i) {
        lo[i] = at(limites[i].inferior.rounded(decimales), decimales);
        hi[i] = at(limites[i].superior.rounded(decimales), decimales);
        const int s = std::max(ideales[i].scale, decimales);
        exacto[i] = at(ideales[i], s) * pow10(18 - s);  // the ideal at 18 digits, to order the moves
        v[i] = std::clamp(at(ideales[i].rounded(decimales), decimales), lo[i], hi[i]);
        suma += v[i];
    }
    Wide falta = at(total.rounded(decimales), decimales) - suma;
    Wide holgura = 0;
    for (std::size_t i = 0; i < n; ++i) holgura += falta > 0 ? hi[i] - v[i] : v[i] - lo[i];
    if ((falta > 0 ? falta : -falta) > holgura) return std::nullopt;
    const Wide unidad = pow10(18 - decimales);
    // One unit at a time, each to the line whose value is furthest from its ideal in the
    // direction of the move and still has room, so that the moves spread over the lines.
    while (falta != 0) {
        const int paso = falta > 0 ? 1 : -1;
        std::optional<std::size_t> mejor;
        Wide mejorDistancia = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (paso > 0 ? v[i] >= hi[i] : v[i] <= lo[i]) continue;
            const Wide distancia = (exacto[i] - v[i] * unidad) * paso;
            if (!mejor || distancia > mejorDistancia) {
                mejor = i;
                mejorDistancia = distancia;
            }
        }
        if (!mejor) return std::nullopt;
        v[*mejor] += paso;
        falta -= paso;
    }
    std::vector<Decimal> r;
    r.reserve(n);
    for (Wide x : v) r.push_back(narrow(x, decimales));
    return r;
}

Decimal baseImpuesto(bool trasladado, std::string_view impuesto, const Decimal& ventaNeta,
                     const Decimal& otrosTrasladados) {
    return trasladado && impuesto == "002" ? add(ventaNeta, otrosTrasladados) : ventaNeta;
}

Decimal conSusDecimales(const Decimal& v, int minimo, int maximo) {
    Decimal r = v.scale > maximo ? v.rounded(maximo) : v;
    while (r.scale > minimo && r.units % 10 == 0) {
        r.units /= 10;
        --r.scale;
    }
    return r.scale < minimo ? r.rounded(minimo) : r;
}

Decimal cantidadDelImporte(const Decimal& unidades, int minimo) { return conSusDecimales(unidades, minimo, 4); }

}  // namespace cfdi
