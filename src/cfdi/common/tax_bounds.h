// The bounds the tax authority allows an amount computed from other written values, and the
// choice of amounts within them that reach a given total. Both CFDI writers and the check
// before sealing use them, so that what one writes the other accepts.
//
// A value's decimals are those it is written with (text::Decimal::scale). For an amount A
// written with dA decimals, computed from a base B written with dB decimals and a rate R:
//   lower = truncate((B - 10^-dB / 2) x R) to dA decimals,
//   upper = round up((B + 10^-dB / 2 - 10^-12) x R) to dA decimals.
// A concept's Importe is bounded the same way by Cantidad x ValorUnitario, each factor moved by
// half a unit of its own last decimal.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/text/decimal.h"

namespace cfdi {

struct Limites {
    text::Decimal inferior, superior;  // both at the amount's decimals
    bool contiene(const text::Decimal& v) const;
};

// The bounds of a tax amount written with `decimales` decimals on `base` at `tasa`.
Limites limitesImpuesto(const text::Decimal& base, const text::Decimal& tasa, int decimales);
// The bounds of a concept's Importe written with `decimales` decimals.
Limites limitesImporte(const text::Decimal& cantidad, const text::Decimal& valorUnitario, int decimales);

// The part of `limites` within `holgura` of `v`: what an amount may move by to reach a total
// (rounding, never a charge the lines do not carry).
Limites cerca(const Limites& limites, const text::Decimal& v, const text::Decimal& holgura);

// Amounts with `decimales` decimals, the i-th within limites[i], starting from each ideal
// (rounded and moved into its bounds) and moving the fewest units of the last decimal needed,
// spread over the lines, so that they add up to `total`. nullopt when no amounts within the
// bounds reach it.
std::optional<std::vector<text::Decimal>> reparte(const std::vector<Limites>& limites,
                                                  const std::vector<text::Decimal>& ideales, const text::Decimal& total,
                                                  int decimales);

// The base a line's tax is written on: its net sale, and for a transferred IVA also the line's
// other transferred taxes (IEPS), which enter the IVA's base; a withholding's base is the net
// sale alone.
text::Decimal baseImpuesto(bool trasladado, std::string_view impuesto, const text::Decimal& ventaNeta,
                           const text::Decimal& otrosTrasladados);

// A value with the decimals it has, trailing zeros dropped, at least `minimo` and at most
// `maximo` (rounded half away from zero beyond): 0.004 stays 0.004, 2.5 gives 2.50 with
// minimo 2.
text::Decimal conSusDecimales(const text::Decimal& v, int minimo, int maximo);

// The quantity a line's amount is for, as the document writes it: the ERP computes a line's
// amount on its quantity taken to four decimals (half away from zero), so a fifth decimal would
// state a quantity the amount is not for; otherwise as conSusDecimales(unidades, minimo, 4).
text::Decimal cantidadDelImporte(const text::Decimal& unidades, int minimo);

}  // namespace cfdi
