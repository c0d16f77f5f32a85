// The consecutive numbers of the ERP's sales series (FOLIOS_VENTAS), as every writer of sales
// documents takes them: the series row is locked for the writer's transaction, so concurrent
// documents of one series take their numbers one after the other instead of the same one.
#pragma once

#include <cstdint>

#include "platform/db/db.h"

namespace erp {

// CONSECUTIVO of the series row `folioVentasId` (0 for no row), read WITH LOCK by
// db::openLocked: six lock waits, and a row another document changed meanwhile is read again.
std::int64_t consecutivoBloqueado(db::Statement& q, std::int64_t folioVentasId);

// Writes `siguiente` as the CONSECUTIVO of the series row `folioVentasId`.
void avanzaConsecutivo(db::Statement& q, std::int64_t folioVentasId, std::int64_t siguiente);

}  // namespace erp
