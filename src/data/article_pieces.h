// The per-article pieces of the article feed (stock by warehouse, prices, taxes, keys), as
// statements and as items built from a row, so that they can be read one article at a time
// or for a whole page in one statement. A row's columns may carry a prefix: "ZQ2_NOMBRE".
#pragma once

#include <string>

#include "data/json_text.h"
#include "platform/db/db.h"

namespace data::pieces {

// The statements of the pieces: ":ARTICULO_ID" names the article; the stock and the levels
// name the warehouse ":ALMACEN_ID" (and the branch ":SUCURSAL_ID", 0).
void warehouses(db::Statement& q, int almacenId);  // all of them when almacenId is 0 or less
void stock(db::Statement& q);
void levels(db::Statement& q);
void prices(db::Statement& q);
void taxes(db::Statement& q);
void keys(db::Statement& q, bool packages);

// The items, from the current row.
JsonObject warehouseItem(db::Statement& row, const std::string& prefix);  // the id and name
std::string stockAmount(db::Statement& row, const std::string& prefix);
void addLevels(JsonObject& item, db::Statement& row, const std::string& prefix);
JsonObject priceItem(db::Statement& row, const std::string& prefix);
JsonObject taxItem(db::Statement& row, const std::string& prefix);
JsonObject keyItem(db::Statement& row, const std::string& prefix, bool packages);

}  // namespace data::pieces
