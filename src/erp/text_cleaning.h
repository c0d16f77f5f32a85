// Text helpers shared by the data module and the REST methods.
#pragma once

#include <string>
#include <string_view>

namespace erp {

// Cleans a text for a JSON string: trims it, drops line breaks, TABs, soft hyphens and
// stray code points, turns remaining CRs into blanks, escapes "\", "/" and the double
// quotes (typographic ones included), and writes any other control character as \u00XX.
// Literal texts such as "#9" or "#13" in the data are left alone. Returns the result and
// leaves it in `cadena`.
std::string LimpiarCadena(std::string& cadena);

// `cadena` with every "_[PRCNJ]_" (any case) replaced by "%".
std::string CaracteresEsp(std::string_view cadena);

// The `noParam`-th (from 1) piece between a pair of double quotes; quotes pair up from the
// left. Empty when there are fewer pairs or `noParam` < 1.
std::string LeerParams(std::string_view parametro, int noParam);

// Removes the line breaks CR LF, LF and LF CR LF, in this order (replies whose values are
// written unescaped).
std::string removeLineBreaks(std::string_view s);

// The end of a JSON list built as items each followed by ",": every "},]" becomes "}]".
std::string closeJsonLists(std::string_view s);

// Replaces every occurrence of `from` (ASCII letters without regard to case) by `to`.
std::string replaceAllNoCase(std::string_view s, std::string_view from, std::string_view to);

}  // namespace erp
