/*
 * Registers a new fiscal series with a single INSERT in which only the id and the series text are
 * bound; the other columns are literals in the statement.
 */
#include "cfdi/cfdi40/series_counter.h"

namespace cfdi40 {

void insertaSerieFiscal(cfdi::EngineQuery& q, std::int64_t id, std::string_view serie) {
    q.clear();
    q.add("INSERT INTO FOLIOS_FISCALES (FOLIOS_FISCALES_ID, SERIE, FOLIO_INI, FOLIO_FIN, ULTIMO_UTILIZADO, ");
    q.add("NUM_APROBACION, ANO_APROBACION, MODALIDAD_FACTURACION, FECHA_APROBACION, FECHA_VENCIMIENTO, IMAGEN_CBB) ");
    q.add("VALUES (:FOLIOS_FISCALES_ID, :SERIE, 1, 999999999, 0, '1', 1, 'CFDI', NULL, NULL, NULL)");
    q.setInt("FOLIOS_FISCALES_ID", id).setText("SERIE", serie);
    q.execute();
}

}  // namespace cfdi40
