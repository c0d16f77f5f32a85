#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "data/program_folder.h"

namespace cfdi40 {

db::Transaction& TFacturaEFormV40::issueTransaction() { return trTrans(); }
const cfdi::Sellos& TFacturaEFormV40::issueSellos() { return gSellos; }
std::string& TFacturaEFormV40::issueCadenaOriginal() { return gCadenaOriginal; }
std::string TFacturaEFormV40::issueSchemaFolder() { return data::programFolder() + "/sat"; }

}  // namespace cfdi40
