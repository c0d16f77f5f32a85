// Facts of one article that more than one catalogue reply gives.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace api {

// The article's selling multiple as an amount: FACTOR_VENTA when APLICAR_FACTOR_VENTA is "S",
// else 1.00. Runs on `q`, which it leaves closed.
std::string salesFactor(db::Statement& q, int articuloId);

}  // namespace api
