/*
 * Reads the web point of sale's till, salesperson and cashier ids from configuration row 1, giving
 * 0 for all three when that row does not exist.
 */
#include "data/pos_settings.h"

namespace data {

PuntoDeVentaWeb leePuntoDeVentaWeb(TfrmDataModule& dm) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT CAJA_ID, VENDEDOR_ID, CAJERO_ID ");
    q.add("FROM ZQVXQWEB_CONFIG ");
    q.add("WHERE CONFIG_ID = 1 ");
    q.open();
    PuntoDeVentaWeb p;
    p.cajaId = q.eof() ? 0 : q.field("CAJA_ID").asInt();
    p.vendedorId = q.eof() ? 0 : q.field("VENDEDOR_ID").asInt();
    p.cajeroId = q.eof() ? 0 : q.field("CAJERO_ID").asInt();
    q.close();
    return p;
}

}  // namespace data
