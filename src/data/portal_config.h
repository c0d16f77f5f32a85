// The portal's configuration: its settings in the one row of ZQVXQWEB_CONFIG, and the lists its
// screen offers (warehouses with their branches, order and quotation series). Each operation
// runs in the module's transaction (the caller commits) and raises database failures.
//
// The flag RFC_CLIENTES_OBLIGATORIO ("S" or "N") says whether a client must carry a tax id.
#pragma once

#include <string>
#include <vector>

#include "data/data_module.h"

namespace data {

// The settings as the configuration form sends them.
struct ConfigurationForm {
    int configId = 0, almacenId = 0;
    std::string serie = {}, serieCot = {}, existencias = {}, smtpMail = {}, mail = {}, passMail = {}, factorVentas = {},
                rfcClientesObligatorio = {};
};

// Updates the row `configId` when the table has a row, any row, else inserts it. An empty
// password keeps the stored one (a new row stores it empty); a flag other than "S" or "N",
// blanks around it aside, keeps the stored flag (a new row stores "S"). The flag is stored
// without its blanks.
void saveConfiguration(TfrmDataModule& dm, const ConfigurationForm& form);

// The settings of row 1 as stored (every text empty without the row), with the warehouse's
// name, and the flag "S" or "N" ("N" when the row holds neither). The mail password is not read
// out.
struct Configuration {
    std::string colorBarra = {}, colorTitulos = {}, colorLetra = {}, colorFondo = {};
    std::string almacenId = {}, nombreAlmacen = {}, serie = {}, serieCot = {}, existencias = {}, smtpMail = {},
                mail = {}, rfcClientesObligatorio = {};
};

Configuration configuration(TfrmDataModule& dm);

// Whether a client must carry a tax id: any flag of row 1 other than "N", none included.
bool rfcClientesObligatorio(TfrmDataModule& dm);

// A warehouse with the branch it belongs to (the head office when no branch catalogue lists
// it): the branch's name, id and the set of branches it is in ("0" for none), as texts.
struct ConfigurationWarehouse {
    int almacenId = 0;
    std::string nombre = {};
    std::string sucursal = {}, sucursalId = {}, conjuntoId = "0";
};

// A series of sales documents and its consecutive number.
struct ConfigurationSeries {
    std::string serie = {};
    int consecutivo = 0;
};

struct ConfigurationLists {
    std::vector<ConfigurationWarehouse> almacenes;                    // by name
    std::vector<ConfigurationSeries> seriesPedido, seriesCotizacion;  // by series
};

// The lists of the configuration screen.
ConfigurationLists configurationLists(TfrmDataModule& dm);

}  // namespace data
