#include "cfdi/cfdi40/series_counter.h"

namespace cfdi40 {

std::int64_t consecutivoBloqueado(cfdi::EngineQuery& q, std::int64_t folioVentasId) {
    if (folioVentasId == 0) return 0;
    q.clear();
    q.add("SELECT A.CONSECUTIVO FROM FOLIOS_VENTAS A WHERE A.FOLIO_VENTAS_ID = :FOLIO_VENTAS_ID WITH LOCK");
    q.setInt("FOLIO_VENTAS_ID", folioVentasId);
    q.openLocked();
    const std::int64_t consecutivo = q.integer("CONSECUTIVO");
    q.close();
    return consecutivo;
}

}  // namespace cfdi40
