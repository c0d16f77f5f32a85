// The folio as the ERP writes it: the series (none, or one to three letters) followed by the
// consecutive number, zero-padded to nine characters; the ERP's series "@" numbers folios
// without letters.
#pragma once

#include <string>
#include <string_view>

namespace erp {

// Normalises what a person typed: a12 -> A00000012, 123 -> 000000123; a series of four or
// more characters, or more characters than the nine fit, give "".
std::string Rellena(std::string_view cadena);
// The same, also giving the folio's series (upper case; "" for a folio without letters) in
// `SerieVnta`, which an empty result leaves as it was.
std::string Rellena(std::string_view cadena, std::string& SerieVnta);

}  // namespace erp
