// The calls that run the ERP's procedures row by row (the article search, the catalogue,
// client and order feeds, the account statement) take turns per company database: many of
// them at once on one database make its server spend its time on its own locks, and every one
// of them slows down, far more than one after the other would take. How many run at once is
// found per database and kind of call while the service runs (service::WidthFinder), unless
// the host set a fixed number at start-up; the rest wait in arrival order, and past the
// queue's bound, or after waiting too long, a call is turned away.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/service/gate.h"

namespace erp {

// One per process; never destroyed, like the pool.
service::Gate& heavyCalls();

// The database `baseDatos` leads to under "Conexion.ini" as it stands, the same text for every
// key that names that database; nullopt for a key that is refused, which takes no turn.
std::optional<std::string> companyDatabase(std::string_view baseDatos);

}  // namespace erp
