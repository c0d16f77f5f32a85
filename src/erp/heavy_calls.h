// The calls that run the ERP's procedures row by row (the article search, the catalogue,
// client and order feeds, the account statement) take turns per company database: many of
// them at once on one database make its server spend its time on its own locks, and every one
// of them slows down, far more than one after the other would take. How many run at once is
// found per database and kind of call while the service runs, beginning with what the
// database's server prefers (startingWidth), unless the host set a fixed number at start-up;
// the rest wait in arrival order, and past the queue's bound, or after waiting too long, a
// call is turned away.
#pragma once

#include <cstddef>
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

// How its server runs the database `baseDatos` leads to, asked once per database.
enum class ServerKind {
    Unknown,        // the database could not be asked
    Server,         // a Firebird server, whatever its mode
    Embedded,       // the service's own engine, in this process
};
ServerKind serverKind(std::string_view baseDatos, const std::string& database);

// The width a kind of heavy call begins with on a server of that kind.
std::size_t startingWidth(ServerKind kind);

}  // namespace erp
