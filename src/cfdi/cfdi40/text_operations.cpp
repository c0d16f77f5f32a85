/*
 * Forwards the form's text helpers to shared erp and cfdi functions without adding logic, so a
 * change to one of these rules belongs in the shared function.
 */
#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/stamping_codes.h"
#include "cfdi/common/text_rules.h"
#include "erp/text_cleaning.h"
#include "erp/text_decryption.h"

namespace cfdi40 {

std::string TFacturaEFormV40::LeerParams(std::string_view Parametro, int NoParam) {
    return erp::LeerParams(Parametro, NoParam);
}
std::string TFacturaEFormV40::descifrarTexto(std::string_view Str) { return erp::descifrarTexto(Str); }
std::string TFacturaEFormV40::NumPed(std::string_view CadNumPed) { return cfdi::NumPed(CadNumPed); }
// Returns the text as cfdi::FormatoRfc gives it, not a verdict on whether it is valid.
std::string TFacturaEFormV40::ValidaCadena(std::string_view Cadena) { return cfdi::FormatoRfc(Cadena); }
std::string TFacturaEFormV40::CodigosError(std::string_view Codigo) { return cfdi::CodigosError(Codigo); }

}  // namespace cfdi40
