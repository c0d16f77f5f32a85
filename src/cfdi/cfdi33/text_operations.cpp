#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/common/text_rules.h"
#include "data/data_module.h"
#include "data/text_cleaning.h"
#include "data/text_decryption.h"

namespace cfdi33 {

std::string TFacturaEFormV33::Rellena(std::string_view cadena) { return data::TfrmDataModule::Rellena(cadena); }
std::string TFacturaEFormV33::NumPed(std::string_view CadNumPed) { return cfdi::NumPed(CadNumPed); }
std::string TFacturaEFormV33::FormatoRfc(std::string_view Rfc) { return cfdi::FormatoRfc(Rfc); }
std::string TFacturaEFormV33::ValidarRFC(std::string_view RFC) { return cfdi::ValidarRFC(RFC); }
bool TFacturaEFormV33::ContieneNumeros(std::string_view Cadena) { return cfdi::ContieneNumeros(Cadena); }
std::string TFacturaEFormV33::LeerParams(std::string_view Parametro, int NoParam) {
    return data::LeerParams(Parametro, NoParam);
}
std::string TFacturaEFormV33::descifrarTexto(std::string_view Str) { return data::descifrarTexto(Str); }

}  // namespace cfdi33
