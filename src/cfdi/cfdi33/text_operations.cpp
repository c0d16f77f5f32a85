/*
 * Offers shared text routines as methods of the engine. Each one passes its arguments unchanged to
 * the cfdi or erp function of the same name and uses no engine state, so a rule changed there also
 * changes for the other callers of that function.
 */
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/text_rules.h"
#include "erp/folio_text.h"
#include "erp/text_cleaning.h"
#include "erp/text_decryption.h"

namespace cfdi33 {

std::string TFacturaEFormV33::Rellena(std::string_view cadena) { return erp::Rellena(cadena); }
std::string TFacturaEFormV33::NumPed(std::string_view CadNumPed) { return cfdi::NumPed(CadNumPed); }
std::string TFacturaEFormV33::FormatoRfc(std::string_view Rfc) { return cfdi::FormatoRfc(Rfc); }
std::string TFacturaEFormV33::ValidarRFC(std::string_view RFC) { return cfdi::ValidarRFC(RFC); }
bool TFacturaEFormV33::ContieneNumeros(std::string_view Cadena) { return cfdi::ContieneNumeros(Cadena); }
std::string TFacturaEFormV33::LeerParams(std::string_view Parametro, int NoParam) {
    return erp::LeerParams(Parametro, NoParam);
}
std::string TFacturaEFormV33::descifrarTexto(std::string_view Str) { return erp::descifrarTexto(Str); }

}  // namespace cfdi33
