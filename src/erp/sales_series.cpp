/*
 * Reads and then advances a series' number through the caller's statement. Both calls belong in
 * one transaction: the row lock taken by the read lasts until that transaction ends, and nothing
 * is committed here.
 */
#include "erp/sales_series.h"

namespace erp {

std::int64_t consecutivoBloqueado(db::Statement& q, std::int64_t folioVentasId) {
    // Zero means no series, so no row is locked.
    if (folioVentasId == 0) return 0;
    q.clear();
    q.add("SELECT A.CONSECUTIVO FROM FOLIOS_VENTAS A WHERE A.FOLIO_VENTAS_ID = :FOLIO_VENTAS_ID WITH LOCK");
    q.setInt("FOLIO_VENTAS_ID", folioVentasId);
    q.openLocked();
    const std::int64_t consecutivo = q.integer("CONSECUTIVO");
    q.close();
    return consecutivo;
}

void avanzaConsecutivo(db::Statement& q, std::int64_t folioVentasId, std::int64_t siguiente) {
    q.clear();
    q.add("UPDATE FOLIOS_VENTAS SET CONSECUTIVO = :CONSECUTIVO WHERE FOLIO_VENTAS_ID = :FOLIO_VENTAS_ID");
    q.setInt("CONSECUTIVO", siguiente).setInt("FOLIO_VENTAS_ID", folioVentasId);
    q.execute();
}

}  // namespace erp
