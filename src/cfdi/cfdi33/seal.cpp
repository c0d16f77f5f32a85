#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "data/program_folder.h"

namespace cfdi33 {

bool TFacturaEFormV33::AbrirSellos(std::string_view PathCert, std::string_view PathKey, std::string_view Password,
                                   std::string& Error) {
    if (!cfdi::AbrirSellos(data::programPath(PathCert), data::programPath(PathKey), Password, gSellos, Error))
        return false;
    datosTimbrado.gCertificado = gSellos.gCertificado;
    datosTimbrado.gNoCertificado = gSellos.gNoCertificado;
    return true;
}

std::string TFacturaEFormV33::SellaFactura(const cfdi::Sellos& Cert, std::string_view CadOriginal) {
    return cfdi::SellaFactura(Cert, CadOriginal);
}

}  // namespace cfdi33
