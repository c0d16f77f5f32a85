// The small text rules both invoicing engines apply to the ERP's values. Lengths and positions
// count characters (code points), not UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

namespace cfdi {

// A customs document number (pedimento) in the tax authority's grouped form: blanks removed,
// then characters 1-2, 3-4, 5-8 and 9 to the end, each pair of groups separated by two blanks
// (the separators stay when the text is short: "1234" gives "12  34    ").
std::string NumPed(std::string_view CadNumPed);

// An RFC upper-cased (accented letters and "ñ" too) without "-" and blanks.
std::string FormatoRfc(std::string_view Rfc);

// The text without "-" and then without blanks; the case stays as it is.
std::string ValidaCadena(std::string_view Cadena);

// The shape check of an RFC as given: "" when acceptable, else "El rfc no es válido.", "El rfc
// no es válido, la fecha no es válida." or "El rfc no es válido, el mes no es correcto.".
std::string ValidarRFC(std::string_view RFC);

// True when the text holds a digit "0" to "9".
bool ContieneNumeros(std::string_view Cadena);

// The issuer's certificate as a document carries it: without the character references of
// line breaks ("&#xA;", "&#x0D;", "&#xD;", any case), carriage returns, line feeds and
// backspaces.
std::string LimpiaCertificado(std::string_view certificado);

}  // namespace cfdi
