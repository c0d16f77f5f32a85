/*
 * Reads the factor and its flag for one article in a single query and turns them into amount text.
 */
#include "api/article_facts.h"

#include "api/json.h"
#include "platform/text/strings.h"

namespace api {

std::string salesFactor(db::Statement& q, int articuloId) {
    q.clear();
    q.add("SELECT APLICAR_FACTOR_VENTA, FACTOR_VENTA ").add("FROM ARTICULOS WHERE ARTICULO_ID = :ARTICULO_ID ");
    q.setInt("ARTICULO_ID", articuloId);
    q.open();
    // The amount is built before the close, while the row is still open.
    const std::string factor = text::trim(q.field("APLICAR_FACTOR_VENTA").asString()) == "S"
                                   ? amount(q.field("FACTOR_VENTA").asDecimal())
                                   : amount(1.0);
    q.close();
    return factor;
}

}  // namespace api
