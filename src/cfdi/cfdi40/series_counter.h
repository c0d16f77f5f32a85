// The series a folio is issued from: the ERP's column limits and a new fiscal series
// (FOLIOS_FISCALES). The counter of a sales series is erp/sales_series.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cfdi/common/engine_query.h"

namespace cfdi40 {

// The longest series and document description (DESCRIPCION of DOCTOS_VE and DOCTOS_PV) the
// ERP's columns hold, in characters.
inline constexpr std::size_t kSerieMax = 3;
inline constexpr std::size_t kDescripcionMax = 200;

// Inserts the fiscal series `serie` under the new id `id`: folios 1 to 999999999, none used yet,
// approval "1" of year 1, mode CFDI.
void insertaSerieFiscal(cfdi::EngineQuery& q, std::int64_t id, std::string_view serie);

}  // namespace cfdi40
