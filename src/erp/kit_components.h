// The components of a kit line of a sales document, as the ERP registers them.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace erp {

// Registers the components of the kit line `DoctoVeDetId` through `sp`, a statement of
// "EXECUTE PROCEDURE ALTA_COMPONENTES_VE( :DOCTO_VE_DET_ID )". False with the database's
// message in `Error` when it fails.
bool RegistraComponentes(db::Statement& sp, int DoctoVeDetId, std::string& Error);

}  // namespace erp
