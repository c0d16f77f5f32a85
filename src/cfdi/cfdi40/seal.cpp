#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "data/program_folder.h"

namespace cfdi40 {

bool TFacturaEFormV40::AbrirSellos(std::string_view PathCert, std::string_view PathKey, std::string_view Password,
                                   std::string& Error) {
    if (!cfdi::AbrirSellos(data::programPath(PathCert), data::programPath(PathKey), Password, gSellos, Error))
        return false;
    datosTimbrado.gCertificado = gSellos.gCertificado;
    datosTimbrado.gNoCertificado = gSellos.gNoCertificado;
    return true;
}

std::string TFacturaEFormV40::SellaFactura(const cfdi::Sellos& Cert, std::string_view CadOriginal) {
    return cfdi::SellaFactura(Cert, CadOriginal);
}

}  // namespace cfdi40
