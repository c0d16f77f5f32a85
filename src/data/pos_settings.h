// The point of sale the portal's counter sales are made at: the cash register, salesperson
// and cashier of the portal configuration (ZQVXQWEB_CONFIG, CONFIG_ID 1).
#pragma once

#include "data/data_module.h"

namespace data {

struct PuntoDeVentaWeb {
    int cajaId = 0;
    int vendedorId = 0;
    int cajeroId = 0;
};

// The configured register, salesperson and cashier, each 0 without the configuration row.
PuntoDeVentaWeb leePuntoDeVentaWeb(TfrmDataModule& dm);

}  // namespace data
