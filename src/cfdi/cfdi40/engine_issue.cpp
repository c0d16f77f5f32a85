/*
 * Hands the issue operations the engine's own transaction, CSD and cadena by reference, plus the
 * schema folder's path.
 */
#include "cfdi/cfdi40/factura_e_form_v40.h"

namespace cfdi40 {

db::Transaction& TFacturaEFormV40::issueTransaction() { return trTrans(); }
const cfdi::Sellos& TFacturaEFormV40::issueSellos() { return gSellos; }
std::string& TFacturaEFormV40::issueCadenaOriginal() { return gCadenaOriginal; }
std::string TFacturaEFormV40::issueSchemaFolder() { return programFolder() + "/sat"; }

}  // namespace cfdi40
