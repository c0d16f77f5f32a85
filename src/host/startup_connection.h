// The connection of the host and of the service object: "Conexion.ini" in the program's
// folder names the company file itself (DATOS + EMPRESA, after "SERVIDOR:" when LR is "R"),
// the user and password are taken as written, the character set is ISO8859_1, and no version
// check is made. The password never appears in a message.
#pragma once

#include <memory>
#include <string>

#include "platform/db/db.h"

namespace host {

// The attached connection, or nullptr with the Spanish message in `error`.
std::unique_ptr<db::Connection> startupConnection(const std::string& folder, std::string& error);

}  // namespace host
