// The counter of a sales series (FOLIOS_VENTAS), read for issuing a folio.
#pragma once

#include <cstdint>

#include "cfdi/common/engine_query.h"

namespace cfdi40 {

// CONSECUTIVO of the series row `folioVentasId` (0 for no row), read WITH LOCK: the row stays
// locked until the transaction ends, so concurrent invoices of the series take their numbers
// one after the other instead of the same one.
std::int64_t consecutivoBloqueado(cfdi::EngineQuery& q, std::int64_t folioVentasId);

}  // namespace cfdi40
