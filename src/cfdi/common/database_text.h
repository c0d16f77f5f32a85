// Texts between the service (UTF-8) and a database attachment, whose character set the
// connection names: an ISO8859_1 attachment (the engines') takes and gives Latin-1 bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace cfdi {

std::string toDatabase(const db::Transaction& transaction, std::string_view utf8);
std::string fromDatabase(const db::Transaction& transaction, std::string_view bytes);

}  // namespace cfdi
