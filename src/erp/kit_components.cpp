/*
 * Runs the caller's statement for one kit line, closing it first because a failed earlier run
 * skips the closing at the end.
 */
#include "erp/kit_components.h"

namespace erp {

bool RegistraComponentes(db::Statement& sp, int DoctoVeDetId, std::string& Error) {
    try {
        sp.close();
        sp.setInt("DOCTO_VE_DET_ID", DoctoVeDetId);
        sp.execute();
        sp.close();
        return true;
    } catch (const std::exception& e) {
        Error = e.what();
        return false;
    }
}

}  // namespace erp
