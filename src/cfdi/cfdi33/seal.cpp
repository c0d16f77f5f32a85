/*
 * Opens the certificate and its key: both paths go through data::programPath first, and the
 * password is passed as given.
 */
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "data/program_folder.h"

namespace cfdi33 {

bool TFacturaEFormV33::AbrirSellos(std::string_view PathCert, std::string_view PathKey, std::string_view Password,
                                   std::string& Error) {
    return abreSellos(data::programPath(PathCert), data::programPath(PathKey), Password, Error);
}

}  // namespace cfdi33
